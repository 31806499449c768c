# vorlent:leftover_remove
# Disables and removes the one device ($env:VORLENT_DEVICE_ID); prints gone, removed, denied or failed.
$ErrorActionPreference = 'SilentlyContinue'
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -eq 0) { 'gone' }
elseif ($devices.Count -ne 1) { 'failed' }
else {
    $device = $devices[0]
    try { $device | Disable-PnpDevice -Confirm:$false -ErrorAction SilentlyContinue } catch {}
    Start-Sleep -Milliseconds 500
    $message = ''
    $refused = $false
    try { $device | Remove-PnpDevice -Confirm:$false -ErrorAction Stop } catch {
        $message = [string]$_.Exception.Message
        # The system's own pnputil, from the System folder as the system names it (not from
        # an environment variable), run directly: the id stays one argument.
        $pnputil = Join-Path ([Environment]::SystemDirectory) 'pnputil.exe'
        & $pnputil /remove-device $id | Out-Null
        if ($LASTEXITCODE -eq 5) { $refused = $true }
    }
    if ($refused) { 'denied' } else {
        Start-Sleep -Milliseconds 400
        $left = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
        if ($left.Count -eq 0) { 'removed' }
        elseif ($message -match 'denied|access|拒绝') { 'denied' }
        else { 'failed' }
    }
}
