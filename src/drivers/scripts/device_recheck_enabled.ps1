# vorlent:device_recheck_enabled
# Prints enabled or disabled for the device ($env:VORLENT_DEVICE_ID), missing when it is gone.
$ErrorActionPreference = 'SilentlyContinue'
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -ne 1) { 'missing' } else {
    $device = $devices[0]
    $code = 0
    try { $code = [uint32]$device.ConfigManagerErrorCode } catch {
        try { $code = [uint32]$device.Problem } catch { $code = 0 }
    }
    if ($code -eq 22 -or ([string]$device.Problem -match 'DISABLED') -or $device.Status -eq 'Disabled') { 'disabled' }
    else { 'enabled' }
}
