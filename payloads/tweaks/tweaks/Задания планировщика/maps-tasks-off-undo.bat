@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить задания карт
schtasks /Change /TN "\Microsoft\Windows\Maps\MapsUpdateTask" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Maps\MapsUpdateTask
  set FAILED=1
)
schtasks /Change /TN "\Microsoft\Windows\Maps\MapsToastTask" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Maps\MapsToastTask
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
