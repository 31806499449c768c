# vorlent:wu_install
# Installs the driver update named by $env:VORLENT_UPDATE_ID; prints the result as JSON.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
$id = [string]$env:VORLENT_UPDATE_ID
# Only a GUID is written into a search criterion; anything else names no update.
if ($id -notmatch '\A[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\z') { throw 'wu_not_found' }
$session = New-Object -ComObject Microsoft.Update.Session
$searcher = $session.CreateUpdateSearcher()
$searcher.ServerSelection = 0
try { $searcher.Online = $true } catch {}
$updates = New-Object -ComObject Microsoft.Update.UpdateColl
# By its id first, which finds it also when hidden or already downloaded; then among all drivers.
try {
    $found = $searcher.Search("UpdateID='$id'")
    foreach ($update in $found.Updates) {
        if ([string]$update.Identity.UpdateID -eq $id) { [void]$updates.Add($update) }
    }
} catch {}
if ($updates.Count -eq 0) {
    $found = $searcher.Search("Type='Driver'")
    foreach ($update in $found.Updates) {
        if ([string]$update.Identity.UpdateID -eq $id) { [void]$updates.Add($update) }
    }
}
if ($updates.Count -eq 0) { throw 'wu_not_found' }
foreach ($update in $updates) {
    if (-not $update.EulaAccepted) { try { $update.AcceptEula() } catch {} }
}
$ready = New-Object -ComObject Microsoft.Update.UpdateColl
foreach ($update in $updates) { if ($update.IsDownloaded) { [void]$ready.Add($update) } }
if ($ready.Count -eq 0) {
    $downloader = $session.CreateUpdateDownloader()
    $downloader.Updates = $updates
    $download = $downloader.Download()
    if ([int]$download.ResultCode -gt 3) { throw 'wu_download_failed' }
    foreach ($update in $updates) { if ($update.IsDownloaded) { [void]$ready.Add($update) } }
    if ($ready.Count -eq 0) { throw 'wu_download_failed' }
}
$installer = $session.CreateUpdateInstaller()
$installer.Updates = $ready
try { $installer.AllowSourcePrompts = $false } catch {}
$result = $installer.Install()
$message = switch ([int]$result.ResultCode) {
    2 { 'wu_install_ok' }
    3 { 'wu_install_partial' }
    5 { 'wu_install_aborted' }
    default { 'wu_install_failed' }
}
[ordered]@{
    success        = ($message -eq 'wu_install_ok' -or $message -eq 'wu_install_partial')
    message        = $message
    rebootRequired = [bool]$result.RebootRequired
} | ConvertTo-Json -Compress
