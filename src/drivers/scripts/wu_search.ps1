# vorlent:wu_search
# The driver updates Windows Update offers for this machine, as JSON.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
try {
    $session = New-Object -ComObject Microsoft.Update.Session
    $searcher = $session.CreateUpdateSearcher()
    $searcher.ServerSelection = 0
    $result = $searcher.Search("IsInstalled=0 and Type='Driver' and IsHidden=0")
    $items = @()
    foreach ($update in $result.Updates) {
        $version = ''; $model = ''; $maker = ''; $class = ''; $hardware = ''
        try { $version = [string]$update.DriverVerVersion } catch {}
        try { $model = [string]$update.DriverModel } catch {}
        try { $maker = [string]$update.DriverManufacturer } catch {}
        try { $class = [string]$update.DriverClass } catch {}
        try { $hardware = [string]$update.DriverHardwareID } catch {}
        if (-not $model) { $model = [string]$update.Title }
        $items += [ordered]@{
            updateId         = [string]$update.Identity.UpdateID
            title            = [string]$update.Title
            description      = [string]$update.Description
            sizeBytes        = [uint64]$update.MaxDownloadSize
            deviceName       = $model
            manufacturer     = $maker
            driverClass      = $class
            availableVersion = $version
            hardwareId       = $hardware
        }
    }
    if ($items.Count -eq 0) { '[]' } else { $items | ConvertTo-Json -Compress -Depth 4 }
} catch {
    throw $_.Exception.Message
}
