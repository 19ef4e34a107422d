@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить службы Xbox
sc config "XblAuthManager" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XblAuthManager
  set FAILED=1
)
sc config "XblGameSave" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XblGameSave
  set FAILED=1
)
sc config "XboxNetApiSvc" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XboxNetApiSvc
  set FAILED=1
)
sc config "XboxGipSvc" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы XboxGipSvc
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
