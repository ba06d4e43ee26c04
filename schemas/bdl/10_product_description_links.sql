-- Format "0.10": the product links of each product's description as last captured.

CREATE TABLE product_description_links (
  product_id TEXT PRIMARY KEY REFERENCES products (product_id),
  target_ids TEXT NOT NULL CHECK (json_valid(target_ids) AND json_type(target_ids) = 'array'),
  content_hash TEXT NOT NULL,
  observed_at TEXT NOT NULL
) STRICT;

UPDATE bdl_meta SET value = '0.10' WHERE key = 'format_version' AND value = '0.9';
