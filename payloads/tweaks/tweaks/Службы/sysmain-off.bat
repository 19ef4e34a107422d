@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить SysMain Superfetch
sc config "SysMain" start= disabled >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы SysMain
  set FAILED=1
)
sc stop "SysMain" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
