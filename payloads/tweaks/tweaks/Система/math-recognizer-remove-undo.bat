@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Удалить панель математического ввода
powershell -NoProfile -ExecutionPolicy Bypass -Command "Add-WindowsCapability -Online -Name MathRecognizer~~~~0.0.1.0" >nul
if errorlevel 1 (
  echo [не вышло] не установлен компонент MathRecognizer~~~~0.0.1.0
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
