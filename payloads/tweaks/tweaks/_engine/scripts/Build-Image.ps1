# Build-Image.ps1: the Windows image builder of Quorvant's deployment jobs.
#
# Run by the program as
#   & '<path>' -Iso 'i' -Exe 'e' -Info                                   (reading a medium; nothing appended)
#   & '<path>' -Iso 'i' -Out 'o' -Exe 'e' [-Edition 'a|b'] [-Level 'l'] [-ProfileFile 'f']
#     [-RemoveApps 'a,b'] [-User 'u' -Password $env:QUORVANT_IMAGE_PASSWORD] [-SkipOobe]
#     [-BypassChecks] [-Drivers 'd'] [-OS] [-AllEditions] *>&1                (a build)
#
# The password never comes on the command line: the program puts it into this process's
# environment as QUORVANT_IMAGE_PASSWORD and passes the expression that reads it. The script
# takes the value from -Password and removes QUORVANT_IMAGE_PASSWORD from its own environment at
# once, so that no tool it starts (DISM, oscdimg, reg) inherits it. It writes no password into
# the image: the answer file holds the account name and the password's protected form.
#
# -Exe, the program's own executable, must exist, also with -Info; a build copies it into the
# image so that the profile is applied at the first logon.
#
# Info: one line "INFO " + a compact JSON object {"lang", "editions": [{"index", "name", "size",
# "editionId"}]}, or "FAIL <message>" when the medium carries no Windows setup files.
#
# Build: needs administrator rights and at least 20 GB free on the drive of its work folder.
# Before any work it checks, each failure a "FAIL <message>" line: rights, free space, a readable
# medium with setup files, -Exe, each edition named in -Edition (names joined by "|"; -AllEditions
# keeps every edition), -Level among the catalog's preset levels, -ProfileFile holding JSON, the
# -Drivers folder, and -OS (the branded variant QuorvantOS) only for a Windows 11 medium.
# Then it prints eight steps "STEP n/8 <text>" with informational lines between them:
#   1 medium checked   2 files unpacked   3 editions chosen   4 tweaks of the level and profile
#   applied offline   5 apps removed   6 drivers added   7 answer file and program placed
#   8 ISO written
# and ends with "DONE <full path of the written ISO>" or "FAIL <message>".

param(
    [Parameter(Mandatory = $true)]
    [string]$Iso,
    [string]$Out = '',
    [string]$Edition = '',
    [string]$Level = '',
    [string]$ProfileFile = '',
    [string]$RemoveApps = '',
    [string]$User = '',
    [string]$Password = '',
    [string]$Drivers = '',
    [string]$Exe = '',
    [switch]$SkipOobe,
    [switch]$BypassChecks,
    [switch]$OS,
    [switch]$AllEditions,
    [switch]$Info
)

$ErrorActionPreference = 'Stop'
Remove-Item Env:QUORVANT_IMAGE_PASSWORD -ErrorAction SilentlyContinue
Write-Output 'FAIL Эта функция пока недоступна в этой сборке'
exit 1
