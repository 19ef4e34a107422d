@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить службу отчётов об ошибках
sc config "WerSvc" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы WerSvc
  set FAILED=1
)
sc stop "WerSvc" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
