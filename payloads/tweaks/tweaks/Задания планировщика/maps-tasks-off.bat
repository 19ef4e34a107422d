@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить задания карт
schtasks /Change /TN "\Microsoft\Windows\Maps\MapsUpdateTask" /Disable >nul
if errorlevel 1 (
  echo [не вышло] не отключено задание \Microsoft\Windows\Maps\MapsUpdateTask
  set FAILED=1
)
schtasks /Change /TN "\Microsoft\Windows\Maps\MapsToastTask" /Disable >nul
if errorlevel 1 (
  echo [не вышло] не отключено задание \Microsoft\Windows\Maps\MapsToastTask
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
