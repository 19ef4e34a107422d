@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Не перезагружать ПК для обновлений, пока вы работаете
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU" /v "NoAutoRebootWithLoggedOnUsers" /f >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
