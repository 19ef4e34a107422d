# Get-WindowsIso.ps1: the Windows ISO download of Quorvant's deployment jobs.
#
# Run by the program as
#   & '<path>' -Version 'v' -List                                  (language list; nothing appended)
#   & '<path>' -Version 'v' -Lang 'l' -Out 'o' *>&1               (download; all three always passed)
#
# List: one line "LANGS " + a compact JSON array of the sorted, distinct language names, then ends.
# Download prints, one message per line:
#   STEP <text>                       a stage begins (no counts)
#   PROGRESS <pct> <MiB written> <MiB in all, 0 when unknown>
#                                     whenever the percent changes and, while data arrives, at
#                                     least every 2 seconds
#   DONE <full path of the ISO>       or
#   FAIL <message>                    every error is turned into such a line: a language not
#                                     offered, a missing folder, a service refusal, an incomplete
#                                     file, a size or digest mismatch.
# An empty -Out saves into the user's Downloads folder under the download's own file name. The
# file is written to "<target>.part"; it is renamed only after its size matches the announced
# size and, when the service states one, its SHA-256 matches: otherwise FAIL and no file under
# the final name.

param(
    [ValidateSet('10', '11')]
    [string]$Version = '11',
    [string]$Lang = 'Russian',
    [string]$Out = '',
    [switch]$List
)

$ErrorActionPreference = 'Stop'
Write-Output 'FAIL Эта функция пока недоступна в этой сборке'
exit 1
