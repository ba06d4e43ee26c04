-- The purchased variant of a product. The format stays "0.3".

ALTER TABLE products ADD COLUMN variant_name TEXT;
