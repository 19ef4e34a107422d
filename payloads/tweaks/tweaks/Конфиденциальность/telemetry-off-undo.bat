@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить телеметрию
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "AllowTelemetry" /f >nul 2>&1
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "DoNotShowFeedbackNotifications" /f >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
