@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Удалить Internet Explorer
powershell -NoProfile -ExecutionPolicy Bypass -Command "Remove-WindowsCapability -Online -Name Browser.InternetExplorer~~~~0.0.11.0" >nul
if errorlevel 1 (
  echo [не вышло] не удалён компонент Browser.InternetExplorer~~~~0.0.11.0
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
