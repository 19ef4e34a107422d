@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить диспетчер скачанных карт
sc config "MapsBroker" start= delayed-auto >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы MapsBroker
  set FAILED=1
)
sc start "MapsBroker" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
