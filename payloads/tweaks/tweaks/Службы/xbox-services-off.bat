@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить службы Xbox
sc config "XblAuthManager" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XblAuthManager
  set FAILED=1
)
sc stop "XblAuthManager" >nul 2>&1
sc config "XblGameSave" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XblGameSave
  set FAILED=1
)
sc stop "XblGameSave" >nul 2>&1
sc config "XboxNetApiSvc" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XboxNetApiSvc
  set FAILED=1
)
sc stop "XboxNetApiSvc" >nul 2>&1
sc config "XboxGipSvc" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XboxGipSvc
  set FAILED=1
)
sc stop "XboxGipSvc" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
