@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Не перезагружать ПК для обновлений, пока вы работаете
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU" /v "NoAutoRebootWithLoggedOnUsers" /t REG_DWORD /d "1" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано NoAutoRebootWithLoggedOnUsers в HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate\AU
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
