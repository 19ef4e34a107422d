@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Остаться на выбранной версии Windows 11
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "TargetReleaseVersion" /t REG_DWORD /d "1" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано TargetReleaseVersion в HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate
  set FAILED=1
)
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "ProductVersion" /t REG_SZ /d "Windows 11" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано ProductVersion в HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate
  set FAILED=1
)
set RELEASE=23H2
if "%OPT_RELEASE%"=="24H2" set RELEASE=24H2
reg add "HKLM\SOFTWARE\Policies\Microsoft\Windows\WindowsUpdate" /v "TargetReleaseVersionInfo" /t REG_SZ /d %RELEASE% /f >nul
if errorlevel 1 (
  echo [не вышло] не записана версия Windows
  set FAILED=1
)
if "%FAILED%"=="1" exit /b 1
echo Готово.
exit /b 0
