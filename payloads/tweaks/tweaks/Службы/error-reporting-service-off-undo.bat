@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить службу отчётов об ошибках
sc config "WerSvc" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы WerSvc
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
