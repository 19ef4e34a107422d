@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Отменяю: Свернуть поиск на панели задач
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Search" /v "SearchboxTaskbarMode" /t REG_DWORD /d "2" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано SearchboxTaskbarMode в HKCU\Software\Microsoft\Windows\CurrentVersion\Search
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
