@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Включить песочницу Windows
powershell -NoProfile -ExecutionPolicy Bypass -Command "Disable-WindowsOptionalFeature -Online -FeatureName Containers-DisposableClientVM -NoRestart" >nul
if errorlevel 1 (
  echo [не вышло] не отключён компонент Containers-DisposableClientVM
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
