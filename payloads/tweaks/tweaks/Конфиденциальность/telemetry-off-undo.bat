@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить телеметрию
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "AllowTelemetry" /f >nul 2>&1
reg delete "HKLM\SOFTWARE\Policies\Microsoft\Windows\DataCollection" /v "DoNotShowFeedbackNotifications" /f >nul 2>&1
sc config "DiagTrack" start= auto >nul
if errorlevel 1 (
  echo [не вышло] не изменён тип запуска службы DiagTrack
  set FAILED=1
)
sc start "DiagTrack" >nul 2>&1
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
