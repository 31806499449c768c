# vorlent:device_presence
# Prints present while the device ($env:VORLENT_DEVICE_ID) exists, else gone.
$ErrorActionPreference = 'SilentlyContinue'
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -gt 0) { 'present' } else { 'gone' }
