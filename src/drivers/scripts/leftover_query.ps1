# vorlent:leftover_query
# Whether the device ($env:VORLENT_DEVICE_ID) exists, with its name and class, as JSON.
$ErrorActionPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -ne 1) {
    @{ found = $false } | ConvertTo-Json
} else {
    @{ found = $true; friendly = [string]$devices[0].FriendlyName; className = [string]$devices[0].Class } | ConvertTo-Json
}
