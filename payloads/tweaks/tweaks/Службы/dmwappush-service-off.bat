@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить службу WAP Push
sc config "dmwappushservice" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы dmwappushservice
  set FAILED=1
)
sc stop "dmwappushservice" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
