@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Запретить запуск программы
reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer" /v "DisallowRun" /f >nul 2>&1
reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\DisallowRun" /f >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
