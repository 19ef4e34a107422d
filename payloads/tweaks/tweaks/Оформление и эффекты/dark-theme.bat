@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Тёмная тема
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize" /v "AppsUseLightTheme" /t REG_DWORD /d "0" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано AppsUseLightTheme в HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize
  set FAILED=1
)
set SYSTEM_LIGHT=0
if "%OPT_SCOPE%"=="apps" set SYSTEM_LIGHT=1
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize" /v "SystemUsesLightTheme" /t REG_DWORD /d %SYSTEM_LIGHT% /f >nul
if errorlevel 1 (
  echo [не вышло] не изменена тема Windows
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
