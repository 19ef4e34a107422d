@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить SMB1
powershell -NoProfile -ExecutionPolicy Bypass -Command "Enable-WindowsOptionalFeature -Online -FeatureName SMB1Protocol -NoRestart" >nul
if errorlevel 1 (
  echo [не вышло] не включён компонент SMB1Protocol
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
