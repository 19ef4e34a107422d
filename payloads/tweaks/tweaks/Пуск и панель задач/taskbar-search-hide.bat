@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Свернуть поиск на панели задач
set MODE=0
if "%OPT_MODE%"=="icon" set MODE=1
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Search" /v "SearchboxTaskbarMode" /t REG_DWORD /d %MODE% /f >nul
if errorlevel 1 (
  echo [не вышло] не изменён вид поиска на панели задач
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
