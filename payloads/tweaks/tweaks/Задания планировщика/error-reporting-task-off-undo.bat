@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить отправку очереди отчётов об ошибках
schtasks /Change /TN "\Microsoft\Windows\Windows Error Reporting\QueueReporting" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Windows Error Reporting\QueueReporting
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
