@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить задания программы улучшения качества
schtasks /Change /TN "\Microsoft\Windows\Customer Experience Improvement Program\Consolidator" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Customer Experience Improvement Program\Consolidator
  set FAILED=1
)
schtasks /Change /TN "\Microsoft\Windows\Customer Experience Improvement Program\UsbCeip" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Customer Experience Improvement Program\UsbCeip
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
