# vorlent:inventory
# Every present device with a friendly name, joined to its signed-driver record, as JSON.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
$drivers = @{}
foreach ($record in @(Get-CimInstance Win32_PnPSignedDriver -ErrorAction SilentlyContinue)) {
    if ($record.DeviceID) { $drivers[[string]$record.DeviceID] = $record }
}
$items = @()
foreach ($device in @(Get-PnpDevice -PresentOnly -ErrorAction SilentlyContinue)) {
    if (-not $device.FriendlyName) { continue }
    $record = $drivers[[string]$device.InstanceId]
    $version = ''
    $provider = ''
    $date = ''
    $signed = $true
    if ($record) {
        if ($null -ne $record.DriverVersion) { $version = [string]$record.DriverVersion }
        $provider = [string]$record.DriverProviderName
        if (-not $provider) { $provider = [string]$record.Manufacturer }
        if ($record.DriverDate) {
            try { $date = ([datetime]$record.DriverDate).ToString('yyyy-MM-dd') } catch { $date = '' }
        }
        if ($null -ne $record.IsSigned) {
            try { $signed = [bool]$record.IsSigned } catch { $signed = $true }
        }
    }
    $code = 0
    try { $code = [uint32]$device.ConfigManagerErrorCode } catch {
        try { $code = [uint32]$device.Problem } catch { $code = 0 }
    }
    # Some builds report the disabled state only as the problem text or the status.
    if ($code -eq 0 -and (([string]$device.Problem -match 'DISABLED') -or ([string]$device.Status -eq 'Disabled'))) { $code = 22 }
    $items += [ordered]@{
        name          = [string]$device.FriendlyName
        hardwareId    = [string]$device.InstanceId
        driverVersion = $version
        provider      = $provider
        className     = [string]$device.Class
        driverDate    = $date
        problemCode   = $code
        pnpStatus     = [string]$device.Status
        signed        = $signed
    }
}
if ($items.Count -eq 0) { '[]' } else { $items | ConvertTo-Json -Compress -Depth 4 }
