-- Format "0.3": the library ("bought", "gifts", "free_downloads") a product was listed from.

ALTER TABLE products ADD COLUMN library_type TEXT;

UPDATE bdl_meta SET value = '0.3' WHERE key = 'format_version';
