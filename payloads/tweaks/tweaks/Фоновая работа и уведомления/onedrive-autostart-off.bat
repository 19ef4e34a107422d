@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Убрать OneDrive из автозагрузки
reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v "OneDrive" /f >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
