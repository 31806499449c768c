# vorlent:device_status
# The state of the one device whose instance id is $env:VORLENT_DEVICE_ID, as JSON.
$ErrorActionPreference = 'SilentlyContinue'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
$id = [string]$env:VORLENT_DEVICE_ID
$devices = @(Get-PnpDevice -InstanceId $id -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -eq $id })
if ($devices.Count -ne 1) {
    [ordered]@{ found = $false } | ConvertTo-Json -Compress
} else {
    $device = $devices[0]
    $code = 0
    try { $code = [uint32]$device.ConfigManagerErrorCode } catch {
        try { $code = [uint32]$device.Problem } catch { $code = 0 }
    }
    $problem = [string]$device.Problem
    $class = [string]$device.Class
    $friendly = [string]$device.FriendlyName
    $status = [string]$device.Status
    $soft = ($class -eq 'SoftwareComponent') -or ($friendly -match 'XTU Component|Sangfor|VNIC|Wintun|TAP-Windows|WireGuard')
    $disabled = ($code -eq 22) -or ($status -eq 'Disabled') -or ($problem -match 'DISABLED')
    [ordered]@{
        found     = $true
        problem   = $code
        className = $class
        friendly  = $friendly
        status    = $status
        soft      = [bool]$soft
        disabled  = [bool]$disabled
    } | ConvertTo-Json -Compress
}
