@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Удалить Teams личный
powershell -NoProfile -ExecutionPolicy Bypass -Command "Get-AppxPackage MicrosoftTeams | Remove-AppxPackage"
if errorlevel 1 (
  echo [не вышло] не удалено приложение MicrosoftTeams
  set FAILED=1
)
powershell -NoProfile -ExecutionPolicy Bypass -Command "Get-AppxPackage MSTeams | Remove-AppxPackage"
if errorlevel 1 (
  echo [не вышло] не удалено приложение MSTeams
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
