@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить диспетчер печати
sc config "Spooler" start= auto >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы Spooler
  set FAILED=1
)
sc start "Spooler" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
