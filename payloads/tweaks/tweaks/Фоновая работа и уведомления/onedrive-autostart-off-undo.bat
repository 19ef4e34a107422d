@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Убрать OneDrive из автозагрузки
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v "OneDrive" /t REG_SZ /d "\"%LOCALAPPDATA%\Microsoft\OneDrive\OneDrive.exe\" /background" /f >nul
if errorlevel 1 (
  echo [не вышло] OneDrive не добавлен в автозагрузку
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
