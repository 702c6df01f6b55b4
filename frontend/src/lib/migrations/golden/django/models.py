from django.db import models

class OrderItems(models.Model):
    order_id = models.BigIntegerField()
    price = models.DecimalField(max_digits=10, decimal_places=2, default=0)
    note = models.CharField(null=True, blank=True, max_length=100)
    status = models.CharField(max_length=255, default='Active')
    created_at = models.DateTimeField(auto_now_add=True)

    class Meta:
        db_table = 'order_items'

class AuditLog(models.Model):
    message = models.TextField(null=True, blank=True)
    logged_on = models.DateTimeField()

    class Meta:
        db_table = 'audit_log'

class Pairs(models.Model):
    pk = models.CompositePrimaryKey('a', 'b')
    a = models.IntegerField()
    b = models.CharField(max_length=40)

    class Meta:
        db_table = 'pairs'

