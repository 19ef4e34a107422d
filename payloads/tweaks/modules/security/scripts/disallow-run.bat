@echo off
chcp 65001 >nul
setlocal
set FAILED=0
echo Применяю: Запретить запуск программы
set PROGRAM=
set /p PROGRAM=Имя файла программы, например game.exe: 
if "%PROGRAM%"=="" (
  echo [не вышло] имя программы не введено
  pause
  exit /b 1
)
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer" /v "DisallowRun" /t REG_DWORD /d "1" /f >nul
if errorlevel 1 (
  echo [не вышло] не записано DisallowRun в HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer
  set FAILED=1
)
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\DisallowRun" /v "%PROGRAM%" /t REG_SZ /d "%PROGRAM%" /f >nul
if errorlevel 1 (
  echo [не вышло] запрет не записан
  set FAILED=1
)
echo Запрещён запуск: %PROGRAM%
if "%FAILED%"=="1" (
  echo Не всё получилось.
) else (
  echo Готово.
)
pause
exit /b %FAILED%
