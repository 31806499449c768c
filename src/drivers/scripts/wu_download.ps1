# vorlent:wu_download
# Downloads the driver update named by $env:VORLENT_UPDATE_ID; prints wu_download_ok.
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
# By its id first, which finds it also when hidden or already downloaded; then among the offers.
try {
    $found = $searcher.Search("UpdateID='$id'")
    foreach ($update in $found.Updates) {
        if ([string]$update.Identity.UpdateID -eq $id) { [void]$updates.Add($update) }
    }
} catch {}
if ($updates.Count -eq 0) {
    $found = $searcher.Search("IsInstalled=0 and Type='Driver' and IsHidden=0")
    foreach ($update in $found.Updates) {
        if ([string]$update.Identity.UpdateID -eq $id) { [void]$updates.Add($update) }
    }
}
if ($updates.Count -eq 0) { throw 'wu_not_found' }
foreach ($update in $updates) {
    if (-not $update.EulaAccepted) {
        try { $update.AcceptEula() } catch { throw 'wu_eula_failed' }
    }
}
$pending = @($updates | Where-Object { -not $_.IsDownloaded })
if ($pending.Count -eq 0) { 'wu_download_ok'; exit 0 }
$downloader = $session.CreateUpdateDownloader()
$downloader.Updates = $updates
try { $downloader.Priority = 3 } catch {}
$download = $downloader.Download()
$code = [int]$download.ResultCode
$hresult = 0
try { $hresult = [int]$download.GetUpdateResult(0).HResult } catch { $hresult = 0 }
$downloaded = @($updates | Where-Object { $_.IsDownloaded })
if (($code -eq 2 -or $code -eq 3) -and $downloaded.Count -gt 0) { 'wu_download_ok'; exit 0 }
if ($code -eq 5) { throw 'wu_download_aborted' }
# X8 of a negative HRESULT gives its eight hexadecimal digits (80070005).
$hex = '{0:X8}' -f [int]$hresult
if ($hex -eq '80070005' -or $hex -eq '80070057') { throw 'wu_need_admin' }
if ($hex -eq '80240022') { throw 'wu_service_busy' }
throw ('wu_download_failed hr=0x{0} rc={1}' -f $hex, $code)
