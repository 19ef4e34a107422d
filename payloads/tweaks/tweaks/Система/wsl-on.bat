@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Включить подсистему Windows для Linux
powershell -NoProfile -ExecutionPolicy Bypass -Command "Enable-WindowsOptionalFeature -Online -FeatureName Microsoft-Windows-Subsystem-Linux -NoRestart" >nul
if errorlevel 1 (
  echo [не вышло] не включён компонент Microsoft-Windows-Subsystem-Linux
  set FAILED=1
)
powershell -NoProfile -ExecutionPolicy Bypass -Command "Enable-WindowsOptionalFeature -Online -FeatureName VirtualMachinePlatform -NoRestart" >nul
if errorlevel 1 (
  echo [не вышло] не включён компонент VirtualMachinePlatform
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
