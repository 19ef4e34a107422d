@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Отключить задания оценки совместимости
schtasks /Change /TN "\Microsoft\Windows\Application Experience\Microsoft Compatibility Appraiser" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Application Experience\Microsoft Compatibility Appraiser
  set FAILED=1
)
schtasks /Change /TN "\Microsoft\Windows\Application Experience\ProgramDataUpdater" /Enable >nul
if errorlevel 1 (
  echo [не вышло] не включено задание \Microsoft\Windows\Application Experience\ProgramDataUpdater
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
