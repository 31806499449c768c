# vorlent:device_recheck_ok
# Prints ok when the device ($env:VORLENT_DEVICE_ID) works, else missing, disabled or its status.
$ErrorActionPreference = 'SilentlyContinue'
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -ne 1) { 'missing' } else {
    $device = $devices[0]
    $code = 0
    try { $code = [uint32]$device.Problem } catch {
        try { $code = [uint32]$device.ConfigManagerErrorCode } catch { $code = 0 }
    }
    if ($code -eq 22) { 'disabled' }
    elseif ($device.Status -eq 'OK' -and $code -eq 0) { 'ok' }
    else { [string]$device.Status }
}
