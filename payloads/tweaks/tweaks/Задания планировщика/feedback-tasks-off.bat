@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Отключить задания отзывов
schtasks /Change /TN "\Microsoft\Windows\Feedback\Siuf\DmClient" /Disable >nul
if errorlevel 1 (
  echo [не вышло] не отключено задание \Microsoft\Windows\Feedback\Siuf\DmClient
  set FAILED=1
)
schtasks /Change /TN "\Microsoft\Windows\Feedback\Siuf\DmClientOnScenarioDownload" /Disable >nul
if errorlevel 1 (
  echo [не вышло] не отключено задание \Microsoft\Windows\Feedback\Siuf\DmClientOnScenarioDownload
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
