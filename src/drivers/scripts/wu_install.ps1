# vorlent:wu_install
# Installs the driver update named by $env:VORLENT_UPDATE_ID; prints the result as JSON.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
$id = [string]$env:VORLENT_UPDATE_ID
$session = New-Object -ComObject Microsoft.Update.Session
$searcher = $session.CreateUpdateSearcher()
$searcher.ServerSelection = 0
try { $searcher.Online = $true } catch {}
$updates = New-Object -ComObject Microsoft.Update.UpdateColl
$found = $searcher.Search("Type='Driver'")
foreach ($update in $found.Updates) {
    if ([string]$update.Identity.UpdateID -eq $id) { [void]$updates.Add($update) }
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
