@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Удалить старый проигрыватель Windows Media
powershell -NoProfile -ExecutionPolicy Bypass -Command "Add-WindowsCapability -Online -Name Media.WindowsMediaPlayer~~~~0.0.12.0" >nul
if errorlevel 1 (
  echo [не вышло] не установлен компонент Media.WindowsMediaPlayer~~~~0.0.12.0
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
