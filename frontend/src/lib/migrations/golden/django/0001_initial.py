from django.db import migrations, models


class Migration(migrations.Migration):

    initial = True

    dependencies = [
    ]

    operations = [
        migrations.CreateModel(
            name='OrderItems',
            fields=[
                ('id', models.BigAutoField(primary_key=True, serialize=False)),
                ('order_id', models.BigIntegerField()),
                ('price', models.DecimalField(max_digits=10, decimal_places=2, default=0)),
                ('note', models.CharField(null=True, blank=True, max_length=100)),
                ('status', models.CharField(max_length=255, default='Active')),
                ('created_at', models.DateTimeField(auto_now_add=True)),
            ],
            options={
                'db_table': 'order_items',
            },
        ),
        migrations.CreateModel(
            name='AuditLog',
            fields=[
                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),
                ('message', models.TextField(null=True, blank=True)),
                ('logged_on', models.DateTimeField()),
            ],
            options={
                'db_table': 'audit_log',
            },
        ),
        migrations.CreateModel(
            name='Pairs',
            fields=[
                ('pk', models.CompositePrimaryKey('a', 'b', blank=True, editable=False, primary_key=True, serialize=False)),
                ('a', models.IntegerField()),
                ('b', models.CharField(max_length=40)),
            ],
            options={
                'db_table': 'pairs',
            },
        ),
    ]
