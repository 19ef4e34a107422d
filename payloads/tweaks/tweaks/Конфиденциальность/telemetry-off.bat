@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить телеметрию
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "AllowTelemetry" /t REG_DWORD /d "0" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано AllowTelemetry в HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection
  set FAILED=1
)
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "DoNotShowFeedbackNotifications" /t REG_DWORD /d "1" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано DoNotShowFeedbackNotifications в HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
