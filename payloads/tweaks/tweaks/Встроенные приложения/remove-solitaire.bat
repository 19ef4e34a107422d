@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Удалить Solitaire Collection
powershell -NoProfile -ExecutionPolicy Bypass -Command "Get-AppxPackage Microsoft.MicrosoftSolitaireCollection | Remove-AppxPackage"
if errorlevel 1 (
  echo [не вышло] не удалено приложение Microsoft.MicrosoftSolitaireCollection
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
