@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить службу геолокации
sc config "lfsvc" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы lfsvc
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
