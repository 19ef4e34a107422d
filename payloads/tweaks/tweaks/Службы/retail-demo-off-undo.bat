@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить службу демонстрации в магазине
sc config "RetailDemo" start= demand >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы RetailDemo
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
