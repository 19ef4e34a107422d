@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Остаться на выбранной версии Windows 11
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "TargetReleaseVersion" /f >nul 2>&1
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "ProductVersion" /f >nul 2>&1
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "TargetReleaseVersionInfo" /f >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
