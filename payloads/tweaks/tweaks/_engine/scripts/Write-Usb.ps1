# Write-Usb.ps1: the USB installer writer of Quorvant's deployment jobs.
#
# Run by the program as
#   & '<path>' -List                                   (nothing appended)
#   & '<path>' -Iso 'image' -Disk <decimal> *>&1
#
# List: one line "DISKS " + a compact JSON array of the eligible disks, each
# {"number", "name", "sizeGb"} in that order (name trimmed, size in GiB to one decimal). A disk is
# eligible when it is on the USB bus, is a removable medium (USB enclosures of hard disks and
# SSDs are not), is neither the system disk nor the boot disk, and holds at least 7 GiB.
#
# Write: checks, in this order, administrator rights, that the image exists and that -Disk names
# an eligible disk, each failure a "FAIL <message>" line. Then "STEP <text>" lines and
# "PROGRESS <pct>" lines with the percent alone:
#   2    the wiping of the disk begins
#   5    the stick is partitioned and formatted
#   5-65 in proportion to the bytes copied, one line per copied file
#   95   the system image is on the stick
#   100  the boot code is written
# and "DONE <letter>:" with the stick's drive, or "FAIL <message>".
# What the write does, in order: mount the image; refuse an image whose sources folder holds
# neither install.wim nor install.esd; check the target's eligibility once more immediately
# before wiping (disk numbers can change after the list); wipe the disk; MBR with one active
# partition of the whole stick less 8 MiB, at most 32 GiB less 1 MiB; FAT32; copy every file
# except the system image; copy the system image, or split it with DISM into install.swm parts
# of at most 3,800 MB when it holds 4 GiB or more; legacy boot code with the image's bootsect.exe
# when present; dismount the image in every case.
# -Disk is [long] with -1 (no disk) as default, so that every unsigned 32-bit number binds and
# the script itself refuses an unknown disk.

param(
    [switch]$List,
    [string]$Iso = '',
    [long]$Disk = -1
)

$ErrorActionPreference = 'Stop'
Write-Output 'FAIL Эта функция пока недоступна в этой сборке'
exit 1
