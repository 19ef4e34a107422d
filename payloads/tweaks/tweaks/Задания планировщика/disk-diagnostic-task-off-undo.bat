@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить сбор данных диагностики диска
schtasks /Change /TN "\Microsoft\Windows\DiskDiagnostic\Microsoft-Windows-DiskDiagnosticDataCollector" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\DiskDiagnostic\Microsoft-Windows-DiskDiagnosticDataCollector
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
