@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Удалить «Новости»
powershell -NoProfile -ExecutionPolicy Bypass -Command "Get-AppxPackage Microsoft.BingNews | Remove-AppxPackage"
if errorlevel 1 (
  echo [не вышло] не удалено приложение Microsoft.BingNews
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
