@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Удалить Clipchamp
powershell -NoProfile -ExecutionPolicy Bypass -Command "Get-AppxPackage Clipchamp.Clipchamp | Remove-AppxPackage"
if errorlevel 1 (
  echo [не вышло] не удалено приложение Clipchamp.Clipchamp
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
