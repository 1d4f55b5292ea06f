-- The banners in display order.
select b.ID as ID, b.GID as GID, b.POSITION as POSITION, ifnull(b.URL_CLICK, '') as URL_CLICK,
       ifnull(b.DISPLAY_TIME, 0) as DISPLAY_TIME, b.CONTENT as CONTENT
  from BANNER b
 where b.CONTENT is not null
 order by b.POSITION, b.ID;
