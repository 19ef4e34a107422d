@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить индексатор поиска
sc config "WSearch" start= delayed-auto >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы WSearch
  set FAILED=1
)
sc start "WSearch" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
