# Gpu-Driver.ps1: the GPU driver module of Quorvant's deployment jobs.
#
# Run by the program as
#   & '<path>' -Action <word> [-Vendor 'v'] [-Branch 'b'] [-Gpu 'g'] [-Url 'u'] [-Out 'o']
#     [-Package 'p'] [-Dir 'd'] [-ThenInstall 'f'] [-Components 'a,b'] [switches] *>&1
# Every given parameter is passed whatever the action; the script ignores what its action does
# not use and checks its own values. One message per output line (the line protocol):
#   STEP n/N text | PROGRESS pct doneMb totalMb | INFO json | ITEM json | WARN text | REBOOT
#   DONE text | FAIL text. Any action may end with "FAIL <text>" instead of "DONE".
#
# Actions, the parameters each uses, and what each prints:
#   Detect    (none)            INFO {adapters, packages, apps, state}
#             adapters: [{name, vendor, deviceId, version, date, provider}]
#             packages: [{published, inf, provider, class, version, date, publisher}]
#             apps:     [{name, version, publisher}]
#             state:    {pendingRestart, safeMode, resume (null or {vendor, thenInstall}), updateBlock}
#   Latest    Vendor, Branch, Gpu
#             WARN lines (e.g. a branch given for another vendor), then
#             INFO {vendor, branch, name, version, date, url, sizeMb, components [{id, name, required}], notes}
#   Download  Url, Out          STEP, PROGRESS on each percent, DONE <file>. Only an https address
#             is accepted; the file is written to "<Out>.part" and renamed when complete; an
#             incomplete transfer ends with FAIL and no file under the final name.
#             A package is a ZIP: manifest.json {vendor, version, date, publisher, signed,
#             restart, infs, components [{id, name, required}]} and a folder components\<id>
#             per component.
#   Prepare   Vendor, Package, Dir, Components
#             STEP 1/3 .. STEP 3/3, WARN for unknown components,
#             INFO {vendor, version, components, removed, sizeMb}, DONE <folder>.
#             A package whose signature is not valid or whose publisher is not the chosen
#             vendor's is refused with FAIL.
#   Install   Dir, CleanInstall, Msi
#             STEP, WARN, REBOOT when the package needs a restart, DONE. Refuses (FAIL) a folder
#             that was not prepared, and a package whose signature or publisher does not hold.
#   Clean     Vendor, DryRun, SafeMode, ThenInstall, BlockWU, RemoveBroadcast, KeepPhysX,
#             ShaderCache, Reboot
#             STEP, ITEM {phase, kind, name, detail, ok} per removal, WARN, REBOOT, DONE.
#             ITEM phase: "plan" (DryRun) or "clean"; kind: package, app, cache or policy.
#             Without SafeMode, ThenInstall is installed right after the clean-up (its DONE ends).
#             DryRun lists and changes nothing; SafeMode schedules the Resume action and a
#             safe-mode boot, then prints REBOOT; ThenInstall is kept for the Resume.
#   Abort     (none)            DONE: drops a scheduled Resume.
#   Unblock   (none)            DONE: lifts the Windows Update driver block.
#   Export    Out, SkipGpu      STEP, WARN, INFO {exported, skipped, folder}, DONE <folder>.
#   Resume    (scheduled by the script itself across restarts; never passed by the program)
#
# Components is one text: the component ids joined with ",".

param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('Detect', 'Latest', 'Download', 'Prepare', 'Install', 'Clean', 'Abort', 'Unblock', 'Export', 'Resume')]
    [string]$Action,
    [ValidateSet('nvidia', 'amd', 'intel')]
    [string]$Vendor,
    [ValidateSet('grd', 'studio')]
    [string]$Branch,
    [string]$Gpu = '',
    [string]$Url = '',
    [string]$Out = '',
    [string]$Package = '',
    [string]$Dir = '',
    [string]$Components = '',
    [string]$ThenInstall = '',
    [switch]$CleanInstall,
    [switch]$Msi,
    [switch]$DryRun,
    [switch]$SafeMode,
    [switch]$BlockWU,
    [switch]$RemoveBroadcast,
    [switch]$KeepPhysX,
    [switch]$ShaderCache,
    [switch]$SkipGpu,
    [switch]$Reboot
)

$ErrorActionPreference = 'Stop'
Write-Output 'FAIL Эта функция пока недоступна в этой сборке'
exit 1
